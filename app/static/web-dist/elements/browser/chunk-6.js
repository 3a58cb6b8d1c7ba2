// vorn elements: chunk-6
//# sourceMappingURL=chunk-6.js.map
