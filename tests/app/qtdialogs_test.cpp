// The desktop dialogs show the program's CR LF and lone CR as line breaks.
#include <gtest/gtest.h>

#include "app/qtdialogs.h"

TEST(QtDialogs, LineBreaksForDisplay) {
    EXPECT_EQ(app::QtDialogs::forDisplay("a\r\nb\rc\nd\r\r\r\ne"), "a\nb\nc\nd\n\n\ne");
    EXPECT_EQ(app::QtDialogs::forDisplay("plain"), "plain");
}
