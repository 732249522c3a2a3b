#pragma once

#include "analysis_writer.h"
#include "chain.h"
#include "chain_model.h"
#include "jtag_decoder.h"

#include <string>
#include <vector>

// The jsonl records and csv rows of an analysis, one per call, without the
// line break.
namespace kx::analyzer {

void appendJsonScan(std::string &out, const ScanView &scan, LinePieces *pieces = nullptr);
// The same with the scan's "taps" where it is split per device; tdi and tdo
// are room for a slice's bits.
void appendJsonScan(std::string &out, const DeviceScan &split, std::vector<std::uint64_t> &tdi,
                    std::vector<std::uint64_t> &tdo, LinePieces *pieces = nullptr);
// The chain's devices as a jsonl "taps" array, openocd lines included where
// the chain is known.
void appendJsonTaps(std::string &out, const ChainModel &chain);
void appendJsonAssumed(std::string &out, std::int64_t sample, int state);
void appendJsonTrst(std::string &out, std::int64_t sample);
void appendJsonSrst(std::string &out, std::int64_t sample, bool asserted);
void appendJsonWarning(std::string &out, std::string_view kind, std::int64_t sample, std::int64_t count);
void appendJsonReset(std::string &out, std::int64_t first, std::int64_t last);
void appendJsonState(std::string &out, std::int64_t sample, int state);
void appendJsonUnknown(std::string &out, std::int64_t until);
void appendJsonGap(std::string &out, std::int64_t sample);
void appendJsonChain(std::string &out, std::int64_t scan, const ChainInfo &chain);
// The chain and ir_lengths records after their scan index.
void appendJsonChainRest(std::string &out, const ChainInfo &chain);
void appendJsonIrLengthsRest(std::string &out, const std::vector<std::vector<int>> &fits, bool more);
void appendJsonIdcode(std::string &out, std::int64_t scan, int device, const IdcodeInfo &idcode);
void appendJsonIrLengths(std::string &out, std::int64_t scan,
                         const std::vector<std::vector<int>> &fits, bool more);
void appendJsonSummary(std::string &out, const AnalysisTotals &totals);

void appendCsvHeader(std::string &out);
void appendCsvScan(std::string &out, const ScanView &scan, LinePieces *pieces = nullptr);

// Text as a JSON string, quotes included.
void appendJsonString(std::string &out, std::string_view text);

} // namespace kx::analyzer
