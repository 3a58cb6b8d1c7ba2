// Stands in for the shop's foundation provider package (and, as a copy, its mock) beside the
// generated service clients: a provider of a service answers under that service's own method
// table, so the generated factories are checked against the clients' MethodProvider.
import type {MethodProvider, MethodServices} from '@generated/service-clients';
import type {FoundationContext, FoundationSurfaceDescription} from './foundation-surface';

export function standInProvider<N extends keyof MethodServices>(service: N, detail: string): MethodProvider<N> {
  const methods = new Proxy({}, {
    get: (_, method) => async () => [service, String(method), detail],
  });
  return {methods: methods as MethodServices[N], resolvers: {} as MethodProvider<N>['resolvers']};
}

export function createFoundationQueryProvider<N extends keyof MethodServices>(
    context: FoundationContext, service: N, surface: FoundationSurfaceDescription): MethodProvider<N> {
  return standInProvider(service, context.baseUrl + surface.path);
}
export {createFoundationQueryProvider as createMockFoundationQueryProvider};
