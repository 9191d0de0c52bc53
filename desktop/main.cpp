// qep-desktop: the application.
#include <iostream>
#include <memory>

#include "lib.hpp"

#if QEP_HAVE_GTK_BACKEND
#include "qep/host/gtk/backend.hpp"
#else
#include "qep/host/testing/headless_backend.hpp"
#endif

int main() {
  qep::desktop::run_entry(
      []() -> std::unique_ptr<qep::host::Backend> {
#if QEP_HAVE_GTK_BACKEND
        return qep::host::gtk::make_backend();
#else
        // Built without the window backend: start up fully, then end.
        std::cerr << "qep-desktop was built without its window backend.\n";
        auto backend = std::make_unique<qep::host::testing::HeadlessBackend>(nullptr);
        auto* raw = backend.get();
        raw->on_running([raw](qep::host::BackendHost&) { raw->request_exit(1); });
        return backend;
#endif
      },
      {});
}
