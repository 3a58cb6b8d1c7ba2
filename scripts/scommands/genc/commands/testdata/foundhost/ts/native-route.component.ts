// Stands in for the application's route component.
export class NativePortableRouteComponent {}
