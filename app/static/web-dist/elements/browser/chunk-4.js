// vorn elements: chunk-4
//# sourceMappingURL=chunk-4.js.map
