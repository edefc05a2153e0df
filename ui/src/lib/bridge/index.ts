//! The page's bridge to the native side: commands, events, shell operations, toasts, menu.
export { invoke, listen, emit, shellOp } from "./channel";
export * from "./commands";
export * from "./shell";
export * from "./toasts";
export { sendUsageEvent } from "./usage";
export {
  registerMenuHandler,
  unregisterMenuHandler,
  startMenuActionListener,
  sendMenuLabels,
  setMenuCheckbox,
  configureMenuBridge,
  handleMenuAction,
  changeLanguage,
} from "./menu";
