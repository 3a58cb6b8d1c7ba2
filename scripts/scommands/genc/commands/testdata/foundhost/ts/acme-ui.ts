// Stands in for a package of portable component implementations.
export class ShopCard {}
