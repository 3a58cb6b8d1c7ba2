const VORN_SHARED_API_VERSION = "0.0.1";
export { VORN_SHARED_API_VERSION };
//# sourceMappingURL=vorn-shared-api.mjs.map
