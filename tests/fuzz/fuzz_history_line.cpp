// Reads arbitrary bytes as a run history file, as qvr-card history and
// metrics do: every record found is a JSON object of at most MaxRecordSize
// bytes, and lines that are none are counted, never taken.
#include <cstdint>
#include <cstdlib>

#include "programming/run_history.h"
#include "programming/run_record.h"
#include "tests/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = qvr::fuzz::WriteScratchFile(data, size);

  const qvr::HistoryListing listing = qvr::ReadHistory({path});
  if (!listing.errors.empty()) std::abort();
  for (const qvr::Json& record : listing.records) {
    if (!record.is_object()) std::abort();
    // What history and the system log show of a record, whatever it holds.
    (void)qvr::RecordText(record, "outcome");
    (void)qvr::RecordVersionText(record, "firmware_after");
  }
  if (listing.records.size() + listing.skipped > size) std::abort();
  return 0;
}
