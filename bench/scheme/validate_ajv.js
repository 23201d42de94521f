// node-ajv over the same files: read, parse, validate (all errors).
const fs = require("fs");
const path = require("path");
const Ajv = require("ajv");

const [schemaPath, folder] = process.argv.slice(2);
const ajv = new Ajv({ allErrors: true });
const validate = ajv.compile(JSON.parse(fs.readFileSync(schemaPath, "utf8")));
const names = fs.readdirSync(folder).filter((n) => n.endsWith(".json")).sort();
const start = process.hrtime.bigint();
let invalid = 0;
let violations = 0;
for (const name of names) {
  const doc = JSON.parse(fs.readFileSync(path.join(folder, name), "utf8"));
  if (!validate(doc)) {
    invalid++;
    violations += validate.errors.length;
  }
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(`node-ajv: ${names.length} files, ${invalid} invalid, ${violations} violations, ${ms.toFixed(1)} ms`);
