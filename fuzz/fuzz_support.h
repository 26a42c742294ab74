// What the fuzz targets share: cutting one input into the files of a base,
// a scratch folder that each input starts from empty, the process-wide
// settings put back to their defaults, and the walks over an open area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_settings.h"
#include "msgbase/msgbase.h"

// The bytes of one input, taken from the front.
struct FuzzBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The first byte (0 when the input is empty), removed from the input.
uint8_t take_byte(FuzzBytes* input);
// count pieces: each but the last is a 32-bit little-endian length and that
// many bytes (fewer when the input ends first); the last is what remains.
std::vector<std::string_view> take_pieces(FuzzBytes* input, int count);
// The input as the same pieces, for making seeds: the inverse of take_pieces.
std::string join_pieces(const std::vector<std::string>& pieces);

// The scratch folder of this process, emptied; it is removed at exit.
const std::string& fresh_scratch_dir();
void write_scratch_file(const std::string& path, std::string_view bytes);
std::string read_scratch_file(const std::string& path);

// Once per process: the targets print nothing, the message base never waits
// for a lock.
void quiet_process();

// The link settings of one options byte: bits 0-1 the link mode (0 and 1
// MSGID, 2 subject, 3 mixed), bit 2 relink, bit 3 clean, bit 4 slow, bit 5
// keys of 8 characters, bit 6 messages to All not linked by subject.
LinkSettings link_settings_of(uint8_t options);

// Reads every message of the area: the header and the control information
// with buffers of several sizes, and the UID lookups around each number.
void read_every_message(AreaHandle* area);

// Opens the area through the message-base layer, reads every message, runs
// two link passes (the second starts from the link state the first wrote)
// and reads every message again.
void open_walk_and_link(const std::string& path, AreaKind kind, uint8_t options);

// Whether after differs from before (of the same size) only in bits that
// changeable allows: one mask byte per file byte, set bits may change.
bool changed_only_where(std::string_view before, std::string_view after,
                        const std::vector<uint8_t>& changeable);
// Marks bytes [at, at + size) changeable with mask, as far as they lie in it.
void allow_bytes(std::vector<uint8_t>* changeable, uint64_t at, uint64_t size,
                 uint8_t mask = 0xFF);

// Stops the run (a finding) when the condition does not hold.
void fuzz_check(bool condition, const char* what);
