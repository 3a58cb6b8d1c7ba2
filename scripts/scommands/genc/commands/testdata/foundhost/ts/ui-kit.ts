// Stands in for '@vorn/ui-kit' in the foundation host check.
import {InjectionToken} from '@angular/core';
import type {PortableValidator} from '@vorn/shared-api';
export const PORTABLE_COMPONENT_REGISTRY = new InjectionToken<Record<string, unknown>>('components');
export const PORTABLE_TYPE_VALIDATORS = new InjectionToken<Record<string, PortableValidator>>('validators');
export class PortableSummarySeriesComponent {}
