// vorn elements: chunk-1
//# sourceMappingURL=chunk-1.js.map
