// Stands in for the application's sign-in guard.
export const requireAuthGuard = (): boolean => true;
