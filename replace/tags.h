// Location tags of the procedures that carry the error report. Literal constants: the report
// shows them as they stand.
#pragma once

namespace replace::tags {

// Each tag is a literal ending in a space, so text appended to it stays apart. Being inline
// constexpr, each has one definition shared by every file that includes this header.
inline constexpr const char* kValidateListFiles = "in Noterift2021/08/31.Main.ValidateListFiles ";
inline constexpr const char* kReplaceAllCommentsCombo =
    "in Noterift2021/08/31.Excel1.ReplaceAllCommentsCombo ";
inline constexpr const char* kForm1Load = "in Noterift2021/08/31.Form1.Form_Load ";
// Form1's push-button tags run from 1 to 11 without a gap, and each names a click handler by its
// full text.
inline constexpr const char* kForm1PushButton1 = "in Noterift2021/08/31.Form1.PushButton1_Click ";
inline constexpr const char* kForm1PushButton2 = "in Noterift2021/08/31.Form1.PushButton2_Click ";
inline constexpr const char* kForm1PushButton3 = "in Noterift2021/08/31.Form1.PushButton3_Click ";
inline constexpr const char* kForm1PushButton4 = "in Noterift2021/08/31.Form1.PushButton4_Click ";
inline constexpr const char* kForm1PushButton5 = "in Noterift2021/08/31.Form1.PushButton5_Click ";
inline constexpr const char* kForm1PushButton6 = "in Noterift2021/08/31.Form1.PushButton6_Click ";
inline constexpr const char* kForm1PushButton7 = "in Noterift2021/08/31.Form1.PushButton7_Click ";
inline constexpr const char* kForm1PushButton8 = "in Noterift2021/08/31.Form1.PushButton8_Click ";
inline constexpr const char* kForm1PushButton9 = "in Noterift2021/08/31.Form1.PushButton9_Click ";
inline constexpr const char* kForm1PushButton10 = "in Noterift2021/08/31.Form1.PushButton10_Click ";
inline constexpr const char* kForm1PushButton11 = "in Noterift2021/08/31.Form1.PushButton11_Click ";
// Its leading part differs from every other tag here, so copy each tag character for character
// rather than from a neighbour.
inline constexpr const char* kGetSubDirectories2016 =
    "in Pellomark2021/08/31.AddFolder.GetSubDirectories2016 ";
inline constexpr const char* kForm2Load = "in Noterift2021/08/31.Form2.Form_Load ";
// Form2's push-button tags cover only 1 to 4 and 16.
inline constexpr const char* kForm2PushButton1 = "in Noterift2021/08/31.Form2.PushButton1_Click ";
inline constexpr const char* kForm2PushButton2 = "in Noterift2021/08/31.Form2.PushButton2_Click ";
inline constexpr const char* kForm2PushButton3 = "in Noterift2021/08/31.Form2.PushButton3_Click ";
inline constexpr const char* kForm2PushButton4 = "in Noterift2021/08/31.Form2.PushButton4_Click ";
inline constexpr const char* kForm2PushButton16 = "in Noterift2021/08/31.Form2.PushButton16_Click ";

}  // namespace replace::tags
