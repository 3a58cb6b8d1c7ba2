// Stands in for the generated service clients file: the provider type and the executor.
export interface MethodProvider<S extends string> {
  service: S;
  call(method: string, input?: unknown): Promise<unknown>;
}
export function createServiceExecutor(providers: readonly MethodProvider<string>[]): MethodProvider<string>[] {
  return [...providers];
}
