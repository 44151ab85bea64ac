// Reads a workbook to rows with SheetJS, as a reference for bench_load_excel.
const XLSX = require('xlsx');
const file = process.argv[2];
const start = process.hrtime.bigint();
const workbook = XLSX.readFile(file);
const rows = XLSX.utils.sheet_to_json(workbook.Sheets[workbook.SheetNames[0]], { header: 1 });
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const peak = process.resourceUsage().maxRSS / 1024;
console.log(`${file.padEnd(40)} ${seconds.toFixed(3).padStart(8)} s ${peak.toFixed(1).padStart(8)} MB peak  ${rows.length} rows (SheetJS)`);
