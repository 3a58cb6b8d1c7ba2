// vorn elements: chunk-3
//# sourceMappingURL=chunk-3.js.map
