const VORN_UI_KIT_VERSION = "0.0.1";
export { VORN_UI_KIT_VERSION };
//# sourceMappingURL=vorn-ui-kit.mjs.map
