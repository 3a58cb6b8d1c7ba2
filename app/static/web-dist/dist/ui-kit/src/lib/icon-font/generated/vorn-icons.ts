export type VornIcon = never;
export const VORN_ICONS: Record<string, string> = {};
