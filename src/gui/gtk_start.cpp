#include "gui/gtk_start.hpp"

#include <gtk/gtk.h>

#include <string>

namespace valdrenhof::gui {

Status init_gtk(int argc, char** argv) {
  // GTK removes the options it recognises from the vector it is given; ours
  // go to the launcher untouched, so GTK gets a copy holding only our name.
  static char fallback_name[] = "valdrenhof";
  static char* gtk_argv[2] = {fallback_name, nullptr};
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) gtk_argv[0] = argv[0];
  int gtk_argc = 1;
  char** gtk_argv_ptr = gtk_argv;
  GError* error = nullptr;
  if (gtk_init_with_args(&gtk_argc, &gtk_argv_ptr, nullptr, nullptr, nullptr, &error)) return {};
  std::string reason = error != nullptr ? error->message : "Cannot open display";
  g_clear_error(&error);
  // With no display name at all GTK's text ends in ": ", naming nothing.
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == ':')) reason.pop_back();
  return fail(std::move(reason));
}

}  // namespace valdrenhof::gui
