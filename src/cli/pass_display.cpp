/*
 * Shows the progress and outcome of an area pass, either drawn live through the callbacks of a
 * PassView or as one finished line. On the live path the cursor is moved back with backspaces and
 * old text is overwritten, so PassDisplay remembers how wide the last counter was and whether "
 * Writing..." is on the line. The silent and held views drop the drawing and keep only the lost
 * write errors, sent to the console or collected in a vector. Both paths share the same text
 * builders, so their wording agrees.
 */
#include "cli/pass_display.h"

#include "cli/log_file.h"
#include "link/link_settings.h"

namespace {

constexpr size_t kAreaLineColumn = 48;
constexpr int kReadingWidth = 10;  // "Reading..."
constexpr int kWritingWidth = 11;  // " Writing..."

// The cursor rests behind the counter between calls. The width kept here is what the next counter,
// the result or "Error!" steps back over.
void draw_counter(PassDisplay* display, int64_t current, int64_t highest, int done, int to_do) {
  back_up(display->console, display->counter_width);
  display->counter_width = show_progress(display->console, current, highest, done, to_do);
  console_show(display->console);
}

// The result as the terminal shows it: trailing blanks cover what is left of
// the counter and " Writing...".
std::string result_text(uint8_t link_mode, int linked, int to_do, int hit_rate) {
  char text[96];
  if (link_mode == kLinkBySubject)
    snprintf(text, sizeof text, "%04d/%04d linked              ", linked, to_do);
  else
    snprintf(text, sizeof text, "%04d/%04d linked  %02d%% MSGID ", linked, to_do, hit_rate);
  return text;
}

void draw_result(PassDisplay* display, int linked, int to_do, int hit_rate) {
  // The width of " Writing..." is added without a test, so the writing callback must have run
  // before the result is drawn.
  back_up(display->console, display->counter_width + kWritingWidth);
  console_write(display->console, result_text(display->link_mode, linked, to_do, hit_rate));
  console_show(display->console);
}

std::string area_line_start(const std::string& tag) {
  std::string start = "Linking " + tag;
  // "Linking " takes 8 columns, so tags shorter than 40 characters are padded and their results
  // line up.
  if (start.size() < kAreaLineColumn) start.append(kAreaLineColumn - start.size(), ' ');
  return start;
}

std::string lost_write_text(uint32_t number, int slot) {
  char text[80];
  snprintf(text, sizeof text, "Internal error flushing message %ld (%d)", long(number), slot);
  return text;
}

}  // namespace

void show_area_start(Console* console, const std::string& tag) {
  console_write(console, area_line_start(tag));
  console_show(console);
}

void show_area_end(Console* console) {
  console_write(console, "\n");
  console_show(console);
}

// Most callbacks hold the display pointer and change its state, so the display must outlive the
// view.
PassView pass_view(PassDisplay* display) {
  Console* console = display->console;
  PassView view;
  view.reading = [console] {
    console_write(console, "Reading...");
    // The cursor goes back to the start of the word, so that the first counter overwrites it.
    back_up(console, kReadingWidth);
    console_show(console);
  };
  view.failed = [display] {
    // After the walk "Error!" takes the place of the result line, over the
    // counter and " Writing...", whose rest it blanks out.
    int shown = display->counter_width + (display->writing_shown ? kWritingWidth : 0);
    back_up(display->console, shown);
    console_write(display->console, "Error!");
    // With a 15-character counter and " Writing..." 26 columns are stepped back over; "Error!"
    // covers 6 and 20 blanks cover the rest.
    if (shown > 6) console_write(display->console, std::string(size_t(shown - 6), ' '));
    console_show(display->console);
  };
  view.counter = [display](int64_t current, int64_t highest, int done, int to_do) {
    draw_counter(display, current, highest, done, to_do);
  };
  view.writing = [display] {
    console_write(display->console, " Writing...");
    display->writing_shown = true;
    console_show(display->console);
  };
  view.result = [display](int linked, int to_do, int hit_rate) {
    draw_result(display, linked, to_do, hit_rate);
  };
  // It breaks into the area's line on the terminal, on a line of its own.
  view.lost_write = [console](uint32_t number, int slot) {
    std::string text = "\n";
    text += lost_write_text(number, slot);
    console_error_write(console, text + "\n");
  };
  return view;
}

// Every callback is filled, if only with an empty body, so that a pass can call each one whichever
// view it was given.
PassView silent_pass_view(Console* console) {
  PassView view;
  view.reading = [] {};
  view.failed = [] {};
  view.counter = [](int64_t, int64_t, int, int) {};
  view.writing = [] {};
  view.result = [](int, int, int) {};
  view.lost_write = [console](uint32_t number, int slot) {
    console_error_line(console, lost_write_text(number, slot));
  };
  return view;
}

PassView held_pass_view(std::vector<std::string>* errors) {
  // The null console is never used: the one callback that holds it is replaced just below. The
  // errors vector must outlive the view, and its entries carry no line end.
  PassView view = silent_pass_view(nullptr);
  view.lost_write = [errors](uint32_t number, int slot) {
    errors->push_back(lost_write_text(number, slot));
  };
  return view;
}

// An unwritten link state is no failure here, as in area_log_text: the messages were linked and
// the counts hold. The two tests must stay in step.
bool pass_failed(const PassResult& result) {
  return result.failure != PassFailure::kNone &&
         result.failure != PassFailure::kLinkStateNotWritten;
}

bool pass_linked_something(const PassResult& result) {
  return result.linked > 0 || result.waiting_linked > 0 || result.mended > 0;
}

std::string finished_area_line(const std::string& tag, const PassResult& result,
                               uint8_t link_mode, int lock_wait_ms) {
  std::string text;
  if (pass_failed(result)) {
    text = "Error! ";
    text += pass_failure_reason(result, lock_wait_ms);
  } else {
    text = result_text(link_mode, result.linked, result.new_messages, result.hit_rate);
    // Cuts the blanks that are there only to cover old text on a terminal.
    text.erase(text.find_last_not_of(' ') + 1);
  }
  return area_line_start(tag) + text + "\n";
}

// A backspace moves the cursor but erases nothing, so callers must write over what was there. A
// count of 0 writes nothing.
void back_up(Console* console, int count) {
  for (int i = 0; i < count; ++i) console_write(console, "\b");
}

int show_progress(Console* console, int64_t current, int64_t highest, int done, int to_do) {
  // An area with nothing to do shows 100%, and the division below never meets a zero.
  if (to_do == 0) done = to_do = 1;
  // Wide arithmetic: done * 100 must not overflow for large areas.
  int64_t percent = int64_t(done) * 100 / to_do;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  char text[64];
  int length = snprintf(text, sizeof text, "%04ld/%04ld (%02d%%)", long(current), long(highest),
                        int(percent));
  console_write(console, text);
  return length;
}
