#pragma once

#include "adi_decoder.h"
#include "swd_decoder.h"

#include <string>

// The lines of the ARM debug layers, one per call, without the line break:
// text, jsonl records and csv rows of DP/AP accesses, memory transactions,
// core registers and events, and SWD line events.
namespace kx::analyzer {

void appendAccessLine(std::string &out, const DebugAccess &access);
void appendMemoryLine(std::string &out, const MemTransaction &memory);
void appendCoreLine(std::string &out, const CoreEvent &event);
void appendSwdEventLine(std::string &out, const SwdEvent &event);

void appendJsonAccess(std::string &out, const DebugAccess &access);
void appendJsonMemory(std::string &out, const MemTransaction &memory);
void appendJsonCore(std::string &out, const CoreEvent &event);
void appendJsonSwdEvent(std::string &out, const SwdEvent &event);

// csv: the header row of a layer's records and one row per record, the
// fields in the order of the jsonl records.
void appendCsvAccessHeader(std::string &out);
void appendCsvAccess(std::string &out, const DebugAccess &access);
void appendCsvMemoryHeader(std::string &out);
void appendCsvMemory(std::string &out, const MemTransaction &memory);
void appendCsvCoreHeader(std::string &out);
void appendCsvCore(std::string &out, const CoreEvent &event);

// The names core events go by in jsonl ("halt", "reset_request" ...).
const char *coreEventName(CoreEventKind kind);

} // namespace kx::analyzer
