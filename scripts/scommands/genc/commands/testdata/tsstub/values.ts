// Stands in for the shared API library's portable contract runtime in the generated schema check.
import * as z from 'zod';

export interface PortableType {
  id: string;
  kind: string;
  [key: string]: unknown;
}

export interface PortableError {
  typeId: string;
  path: string;
  code: string;
  parameters: Record<string, unknown>;
}

export type PortableValidator = (value: unknown, path: string) => PortableError[];

export function portableValidate(
  types: Record<string, PortableType>,
  typeId: string,
  value: unknown,
  path: string,
  strict: boolean,
  depth: number,
  validators: Record<string, PortableValidator>,
): PortableError[] {
  const validator = validators[typeId] as PortableValidator | undefined;
  if (validator === undefined || !(typeId in types) || strict || depth < 0) return [];
  return validator(value, path);
}

export function portableNormalize(
  types: Record<string, PortableType>,
  typeId: string,
  value: unknown,
): unknown {
  return types[typeId] ? value : value;
}

export function portableZodValidator(typeId: string, schema: z.ZodTypeAny): PortableValidator {
  return (value, path) =>
    schema.safeParse(value).success ? [] : [{ typeId, path, code: 'incorrect', parameters: {} }];
}
