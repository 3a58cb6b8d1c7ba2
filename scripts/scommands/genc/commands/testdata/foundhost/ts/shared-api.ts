// Stands in for '@vorn/shared-api' in the foundation host check.
export type PortableValidator = (value: unknown) => boolean;
export function portableZodValidator(id: string, schema: {parse(value: unknown): unknown}): PortableValidator {
  return (value) => id !== '' && schema.parse(value) !== undefined;
}
