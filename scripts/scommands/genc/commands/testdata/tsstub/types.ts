// Stands in for the shared API library's built-in schemas in the generated schema check.
import * as z from 'zod';
export const ShortTextSchema = z.string();
export const EmailSchema = z.string().email();
export const IDSchema = z.string();
export const MoneySchema = z.object({ value: z.number(), currency: z.string() });
