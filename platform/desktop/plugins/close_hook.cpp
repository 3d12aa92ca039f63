/*
 * Diverts an undecided close request from the window to its listening page: the event's shared
 * flag is set to keep the window, then the page is told. Without a CloseHooks state registered,
 * requests pass untouched.
 */
#include "platform/desktop/plugins/close_hook.h"

namespace mph::desktop {

void hand_close_request_to_page(AppHandle& app, Window& window, const WindowEvent& event) {
  if (!app.states().has<CloseHooks>()) return;
  auto& hooks = app.state<CloseHooks>();
  if (event.kind == WindowEventKind::Destroyed) return hooks.forget(window.label());
  // A flag that is already true means the window stays anyway, so the page is not asked.
  if (event.kind != WindowEventKind::CloseRequested || !event.prevent_close || *event.prevent_close) return;
  if (!hooks.listening(window.label())) return;
  *event.prevent_close = true;
  app.emit_to(window.label(), kCloseRequestedEvent, Json{{"label", window.label()}});
}

void forget_close_listeners(AppHandle& app, Window& window) {
  if (app.states().has<CloseHooks>()) app.state<CloseHooks>().forget(window.label());
}

}  // namespace mph::desktop
