// Stands in for a package of type schemas.
export const MoneySchema = {parse: (value: unknown): unknown => value};
