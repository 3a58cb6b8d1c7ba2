// vorn elements: polyfills
//# sourceMappingURL=polyfills.js.map
