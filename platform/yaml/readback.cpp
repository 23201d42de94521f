/*
 * Passes a YAML document to Python's yaml.safe_load in a python3 child process and returns what it
 * read as JSON. Bytes and dates are turned into tagged objects first, since JSON has no types for
 * them. A nonzero exit returns stderr as the error, and unreadable stdout is an error too.
 */
#include "platform/yaml/readback.h"

#include "platform/process/process.h"

namespace platform::yaml {

Result<nlohmann::json> ReadBack(const std::string& document) {
  static const char* kScript = R"(
import sys, json, datetime, yaml
def plain(v):
    if isinstance(v, bytes):
        return {"binary": v.hex()}
    if isinstance(v, (datetime.date, datetime.datetime)):
        return {"time": v.isoformat()}
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    return v
sys.stdout.write(json.dumps(plain(yaml.safe_load(sys.stdin.buffer.read().decode("utf-8")))))
)";
  platform::process::Options options;
  options.argv = {"python3", "-c", kScript};
  options.input = document;
  // Output is kept whole, since cut-off JSON would fail to parse.
  options.keep_bytes = platform::process::kKeepEverything;
  auto run = platform::process::Run(options);
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return Fail("python3 yaml: " + run->err);
  // This overload marks bad input as discarded instead of throwing.
  auto value = nlohmann::json::parse(run->out, nullptr, false);
  if (value.is_discarded()) return Fail("python3 yaml: unreadable output: " + run->out);
  return value;
}

}  // namespace platform::yaml
