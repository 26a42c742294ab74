// Control information of a *.MSG message. The file has no control block: the
// kludge lines at the top of the text (lines starting with 0x01, and an echo
// area's "AREA:" line) are presented in the compact Squish form, each item
// introduced by 0x01 and no line ends in between:
//   "\x01AREA:TEST\r\x01MSGID: 1:2/3 1\r\nHello"  ->  "\x01AREA:TEST\x01MSGID: 1:2/3 1"
// Line breaks before and between the kludge lines are skipped; a line end is
// CR, LF, CR LF or LF CR. The text ends at its first NUL or at the end of the
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// text/length: the start of the text as read so far; complete: it reaches the
// end of the file. Puts at most limit bytes of the control string (without a
// terminator) into control, which has room for them, and its length into
// *size. false when the kludge lines run past what was read: read more of the
// text and call again.
bool msgdir_present_control(const uint8_t* text, size_t length, bool complete, size_t limit,
                            char* control, size_t* size);
// The same into a string.
bool msgdir_present_control(const uint8_t* text, size_t length, bool complete, size_t limit,
                            std::string* control);

// Whether a control string holds a MSGID kludge.
bool msgdir_control_has_msgid(const std::string& control);
