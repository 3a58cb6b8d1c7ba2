// vorn elements: chunk-5
//# sourceMappingURL=chunk-5.js.map
