'use strict';
// Stand-in of the shared front-end library: portable values are equal when their JSON texts with
// sorted keys are.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, canonical(value[key])]));
  }
  return value;
}
exports.portableEqual = (left, right) =>
  JSON.stringify(canonical(left)) === JSON.stringify(canonical(right));
