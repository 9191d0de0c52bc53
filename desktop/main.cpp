// qep-desktop: the application.
#include <memory>

#include "lib.hpp"
#include "qep/host/gtk/backend.hpp"

// Runs the shared entry path on the GTK backend with default options.
int main() {
  qep::desktop::run_entry(
      []() -> std::unique_ptr<qep::host::Backend> { return qep::host::gtk::make_backend(); }, {});
}
