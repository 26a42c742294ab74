// The hint that closes the error of an unrecognised option and the summary
// of a run given no arguments.
#pragma once

inline constexpr char kRunHint[] = "(Run Zarvik -? for a list of options)";
