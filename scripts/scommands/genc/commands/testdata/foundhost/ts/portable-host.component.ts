// Stands in for the application's portable host.
import {InjectionToken} from '@angular/core';
export const PORTABLE_WEB_ADAPTERS = new InjectionToken<unknown[]>('adapters');
