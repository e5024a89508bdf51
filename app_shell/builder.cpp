/*
 * Collects the program's choices for build(), which reads them later; nothing is started here.
 * Each call returns the same builder for chaining. A repeated call appends its facility again,
 * while a handler replaces the one before.
 */
#include "app_shell/app.h"

namespace app_shell {

Builder& Builder::updater() {
  facilities_.push_back(Facility::Updater);
  return *this;
}
Builder& Builder::process() {
  facilities_.push_back(Facility::Process);
  return *this;
}
// The facility entry makes build() acquire the instance channel; with an empty handler, later
// starts' requests are dropped.
Builder& Builder::single_instance(SecondInstanceHandler on_second_instance) {
  facilities_.push_back(Facility::SingleInstance);
  on_second_instance_ = std::move(on_second_instance);
  return *this;
}
Builder& Builder::dialog() {
  facilities_.push_back(Facility::Dialog);
  return *this;
}
Builder& Builder::file_system() {
  facilities_.push_back(Facility::FileSystem);
  return *this;
}
Builder& Builder::shell() {
  facilities_.push_back(Facility::Shell);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHandler setup) {
  setup_ = std::move(setup);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  on_window_event_ = std::move(handler);
  return *this;
}

}  // namespace app_shell
