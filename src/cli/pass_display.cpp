#include "cli/pass_display.h"

#include "link/link_settings.h"

namespace {

constexpr size_t kAreaLineColumn = 48;
constexpr int kReadingWidth = 10;  // "Reading..."
constexpr int kWritingWidth = 11;  // " Writing..."

void draw_counter(PassDisplay* display, int64_t current, int64_t highest, int done, int to_do) {
  back_up(display->console, display->counter_width);
  display->counter_width = show_progress(display->console, current, highest, done, to_do);
  console_show(display->console);
}

void draw_result(PassDisplay* display, int linked, int to_do, int hit_rate) {
  back_up(display->console, display->counter_width + kWritingWidth);
  if (display->link_mode == kLinkBySubject)
    console_printf(display->console, "%04d/%04d linked              ", linked, to_do);
  else
    console_printf(display->console, "%04d/%04d linked  %02d%% MSGID ", linked, to_do, hit_rate);
  console_show(display->console);
}

}  // namespace

void show_area_start(Console* console, const std::string& tag) {
  console_printf(console, "Linking %s", tag.c_str());
  for (size_t column = 8 + tag.size(); column < kAreaLineColumn; ++column)
    console_write(console, " ");
  console_show(console);
}

void show_area_end(Console* console) {
  console_write(console, "\n");
  console_show(console);
}

PassView pass_view(PassDisplay* display) {
  Console* console = display->console;
  PassView view;
  view.reading = [console] {
    console_write(console, "Reading...");
    back_up(console, kReadingWidth);
    console_show(console);
  };
  view.failed = [display] {
    // After the walk "Error!" takes the place of the result line, over the
    // counter and " Writing...", whose rest it blanks out.
    int shown = display->counter_width + (display->writing_shown ? kWritingWidth : 0);
    back_up(display->console, shown);
    console_write(display->console, "Error!");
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
  view.lost_write = [console](uint32_t number, int slot) {
    console_printf(console, "\nInternal error flushing message %ld (%d)\n", long(number), slot);
  };
  return view;
}

void back_up(Console* console, int count) {
  for (int i = 0; i < count; ++i) console_write(console, "\b");
}

int show_progress(Console* console, int64_t current, int64_t highest, int done, int to_do) {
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
