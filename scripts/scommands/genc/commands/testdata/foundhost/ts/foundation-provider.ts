// Stands in for the module that the foundation declaration names with --web-module (and, as a
// copy, --mock-module): the provider takes a context, a service name and the surface
// description of foundation-surface.ts.
import type {MethodProvider} from '@generated/service-clients';
import type {FoundationContext, FoundationSurfaceDescription} from './foundation-surface';

export type * from './foundation-surface';

export function createFoundationQueryProvider(
    context: FoundationContext, service: string,
    surface: FoundationSurfaceDescription): MethodProvider<string> {
  return {service, call: async () => [context.baseUrl, surface.id]};
}
export {createFoundationQueryProvider as createMockFoundationQueryProvider};
