// Turns a benchmark corpus of .xlsx workbooks into the same corpus as binary .xlsb workbooks, with
// SheetJS (npm xlsx 0.18.5; LibreOffice reads .xlsb but does not write it), so the binary
// workbook reader and writer can be measured on the same notes.
//   node bench/make_xlsb_corpus.js CORPUS_DIR OUT_DIR      (after npm ci --prefix tests/tools)
// Every .xlsx under CORPUS_DIR (any depth) becomes OUT_DIR/<same relative folder>/<name>.xlsb.
const fs = require("fs");
const path = require("path");
const XLSX = require(path.join(__dirname, "../tests/tools/node_modules/xlsx"));

const [corpus, out] = process.argv.slice(2);
if (!corpus || !out) {
    console.error("usage: node make_xlsb_corpus.js CORPUS_DIR OUT_DIR");
    process.exit(2);
}
function walk(dir) {
    for (const entry of fs.readdirSync(dir, {withFileTypes: true}).sort((a, b) => a.name.localeCompare(b.name))) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
            walk(full);
        } else if (entry.name.toLowerCase().endsWith(".xlsx") && !entry.name.startsWith("~$")) {
            const target = path.join(out, path.relative(corpus, dir), entry.name.replace(/\.xlsx$/i, ".xlsb"));
            fs.mkdirSync(path.dirname(target), {recursive: true});
            const wb = XLSX.readFile(full, {cellComments: true});
            XLSX.writeFile(wb, target, {bookType: "xlsb", compression: true});
        }
    }
}
walk(corpus);
