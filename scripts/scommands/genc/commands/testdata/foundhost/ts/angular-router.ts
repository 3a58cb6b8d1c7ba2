// Stands in for '@angular/router' in the foundation host check.
export interface Route {
  path?: string;
  pathMatch?: 'full' | 'prefix';
  canActivate?: readonly (() => boolean)[];
  data?: Record<string, string>;
  loadComponent?: () => Promise<new () => object>;
}
export type Routes = Route[];
