// Stands in for '@angular/core' in the foundation host check.
export class InjectionToken<T> {
  constructor(readonly description: string, readonly sample?: T) {}
}
export type Provider =
  | {provide: InjectionToken<unknown>; useValue: unknown}
  | {provide: InjectionToken<unknown>; useFactory: () => unknown};
