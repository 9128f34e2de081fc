// Reads arbitrary bytes as a run history file, as qvr-card history and
// metrics do: every record found is a JSON object of at most MaxRecordSize
// bytes, and lines that are none are counted, never taken.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "programming/run_history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/qvr-fuzz-history-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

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
