// Writes the workbooks of tests/ooxml/foreign/ as two JavaScript libraries write them, so that the
// routes meet those libraries' layouts (shared strings or inline ones, their own styles parts,
// formulas with or without results). Run from a folder where `npm install exceljs xlsx` was run:
//     node make_js_corpus.mjs OUT_DIR
// The files are kept in the repository: the tests need no network to read them.
import ExcelJS from "exceljs";
import * as XLSX from "xlsx";
import fs from "node:fs";
import path from "node:path";

const out = process.argv[2];
fs.mkdirSync(out, { recursive: true });
const DROPS = new Set([5, 12, 13, 20]);
const ROWS = 30;

function rowOf(r) {
  return [DROPS.has(r) ? "drop" : `item ${r}`, r * 3, (r % 7) + 0.25, new Date(Date.UTC(2026, 0, r)), `note ${r % 4}`];
}

async function exceljsWorkbooks() {
  // Values, styles, a total over the rows, merged cells, a frozen header, a note and a link.
  const wb = new ExcelJS.Workbook();
  wb.creator = "corpus";
  wb.created = new Date(Date.UTC(2026, 0, 1));
  wb.modified = wb.created;
  const ws = wb.addWorksheet("Data", { views: [{ state: "frozen", ySplit: 1 }] });
  ws.columns = [
    { header: "Item", key: "item", width: 14 },
    { header: "Qty", key: "qty", width: 8 },
    { header: "Price", key: "price", width: 10, style: { numFmt: "#,##0.00" } },
    { header: "Date", key: "date", width: 12, style: { numFmt: "yyyy-mm-dd" } },
    { header: "Note", key: "note", width: 12 },
    { header: "Amount", key: "amount", width: 12 },
  ];
  ws.getRow(1).font = { bold: true };
  for (let r = 1; r <= ROWS; ++r) {
    const [item, qty, price, date, note] = rowOf(r);
    const row = ws.addRow({ item, qty, price, date, note });
    row.getCell("amount").value = { formula: `B${r + 1}*C${r + 1}`, result: qty * price };
  }
  let total = 0;
  for (let r = 1; r <= ROWS; ++r) total += rowOf(r)[1] * rowOf(r)[2];
  const last = ws.addRow({ item: "Total" });
  last.getCell("amount").value = { formula: `SUM(F2:F${ROWS + 1})`, result: total };
  ws.mergeCells(`A${ROWS + 3}:C${ROWS + 3}`);
  ws.getCell(`A${ROWS + 3}`).value = "merged below the data";
  ws.getCell("E3").note = "a note on a kept row";
  ws.getCell(`E${ROWS + 3}`).value = { text: "link", hyperlink: "https://www.example.com/" };
  await wb.xlsx.writeFile(path.join(out, "exceljs-features.xlsx"));

  // A summary sheet reading the data sheet, and a sheet of plain values only.
  const wb2 = new ExcelJS.Workbook();
  wb2.created = new Date(Date.UTC(2026, 0, 1));
  wb2.modified = wb2.created;
  const data = wb2.addWorksheet("Data");
  data.addRow(["Item", "Qty"]);
  let sum = 0;
  for (let r = 1; r <= ROWS; ++r) {
    data.addRow([rowOf(r)[0], rowOf(r)[1]]);
    sum += rowOf(r)[1];
  }
  const summary = wb2.addWorksheet("Summary");
  summary.addRow(["Rows", { formula: `COUNTA(Data!A2:A${ROWS + 1})`, result: ROWS }]);
  summary.addRow(["Qty", { formula: `SUM(Data!B2:B${ROWS + 1})`, result: sum }]);
  await wb2.xlsx.writeFile(path.join(out, "exceljs-summary.xlsx"));
}

function sheetjsWorkbooks() {
  // Plain values as SheetJS writes them (inline or shared strings, dates as numbers with a format).
  const rows = [["Item", "Qty", "Price", "Date", "Note"]];
  for (let r = 1; r <= ROWS; ++r) rows.push(rowOf(r));
  const ws = XLSX.utils.aoa_to_sheet(rows, { cellDates: false });
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, ws, "Data");
  XLSX.writeFile(wb, path.join(out, "sheetjs-values.xlsx"), { compression: true });
  XLSX.writeFile(wb, path.join(out, "sheetjs-values-shared-strings.xlsx"), { compression: true, bookSST: true });

  // Formulas with their results, and a second sheet reading the first.
  const f = [["Item", "Qty", "Double"]];
  for (let r = 1; r <= ROWS; ++r) f.push([rowOf(r)[0], rowOf(r)[1], null]);
  const fs1 = XLSX.utils.aoa_to_sheet(f);
  for (let r = 1; r <= ROWS; ++r) fs1[`C${r + 1}`] = { t: "n", f: `B${r + 1}*2`, v: rowOf(r)[1] * 2 };
  let sum = 0;
  for (let r = 1; r <= ROWS; ++r) sum += rowOf(r)[1];
  const fs2 = XLSX.utils.aoa_to_sheet([["Total", null]]);
  fs2["B1"] = { t: "n", f: `SUM(Data!B2:B${ROWS + 1})`, v: sum };
  const wbf = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wbf, fs1, "Data");
  XLSX.utils.book_append_sheet(wbf, fs2, "Summary");
  XLSX.writeFile(wbf, path.join(out, "sheetjs-formulas.xlsx"), { compression: true });
}

await exceljsWorkbooks();
sheetjsWorkbooks();
