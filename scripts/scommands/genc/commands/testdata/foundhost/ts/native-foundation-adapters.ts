// Stands in for the application's native foundation adapters.
import {InjectionToken} from '@angular/core';
import type {createServiceExecutor} from './generated/service-clients';
export interface NativeFoundationBindings {
  services: typeof createServiceExecutor;
  permissions: Record<string, {entity: string; fields: readonly string[]; write?: boolean}>;
  contexts: Record<string, {id: string; entity: string}>;
}
export const NATIVE_FOUNDATION_BINDINGS = new InjectionToken<NativeFoundationBindings>('bindings');
export function nativeFoundationAdapters(): unknown[] {
  return [];
}
