// Stands in for '@vorn/shared-api' in the foundation host check.
export type PortableValidator = (value: unknown) => boolean;
export function portableZodValidator(id: string, schema: {parse(value: unknown): unknown}): PortableValidator {
  return (value) => id !== '' && schema.parse(value) !== undefined;
}
export type BlockContent = {readonly blocks: readonly unknown[]};
export type PortableAttempt = {readonly operation: string; readonly id?: string};
export type PortableFailure = {readonly code: string; readonly outcome: string; readonly fields: readonly unknown[]};
export function portableEqual(left: unknown, right: unknown): boolean {
  return JSON.stringify(left) === JSON.stringify(right);
}
