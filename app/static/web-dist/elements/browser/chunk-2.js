// vorn elements: chunk-2
//# sourceMappingURL=chunk-2.js.map
