// vorn elements: main
//# sourceMappingURL=main.js.map
