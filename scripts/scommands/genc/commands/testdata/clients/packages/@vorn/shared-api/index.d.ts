// Stand-in declarations of the shared front-end library, as much as the client files use.
export type BlockContent={readonly blocks:readonly unknown[]};
export type PortableAttempt={readonly operation:string;readonly id?:string};
export type PortableFailure={readonly code:string;readonly outcome:string;readonly fields:readonly unknown[]};
export declare function portableEqual(left:unknown,right:unknown):boolean;
type Table<T>={readonly [key:string]:T};
export type RunningCatalogue={
  readonly services?:Table<{readonly implementation?:Table<unknown>;readonly methods?:Table<{readonly web?:{readonly resolve?:string}|null}>}>;
  readonly operations?:Table<{readonly transport?:{readonly kind?:string;readonly provider?:string;readonly event?:string}|null}>;
  readonly transports?:Table<unknown>;
};
export type ProviderContext={readonly document:{readonly catalogue:RunningCatalogue}};
