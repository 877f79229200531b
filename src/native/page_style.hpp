#pragma once
// The page's look for GTK: its Comfortaa faces registered for this process
// and the window's style sheet installed above the desktop theme.

namespace valdrenhof::native {

// Once per process; later calls do nothing. GTK must have been initialised.
void install_page_style();

}  // namespace valdrenhof::native
