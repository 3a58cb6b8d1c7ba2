// Stands in for the shop's packages of portable component implementations.
export class BlockEditor {}
export class BlockView {}
export class MediaEditor {}
