// Prints the notes of .xlsb workbooks as read by SheetJS (npm xlsx), an independent reader:
// one JSON object per file, {"Sheet!A1": "text", ...}.
//   node read_notes.js NODE_MODULES FILE...
const path = require("path");
const XLSX = require(path.resolve(process.argv[2], "xlsx"));
for (const file of process.argv.slice(3)) {
    const wb = XLSX.readFile(file, {cellComments: true});
    const notes = {};
    for (const name of wb.SheetNames) {
        const ws = wb.Sheets[name];
        for (const ref of Object.keys(ws)) {
            if (ref[0] === "!" || !ws[ref].c) continue;
            notes[name + "!" + ref] = ws[ref].c.map((c) => c.t).join("\u0000");
        }
    }
    console.log(JSON.stringify(notes));
}
