// Stand-in declarations of the live and mock implementations the fixture catalogue names.
import type {ProviderContext} from '@vorn/shared-api';
type Handler=(input:any,options:any)=>Promise<any>;
type Delivery={execute(input:Record<string,unknown>,options:any):Promise<unknown>;dispose():void};
type Orders={methods:{get:Handler;list:Handler;place:Handler;plain:Handler;upload:Handler;watch:Handler};resolvers:{receipt:(attempt:any,signal:AbortSignal)=>Promise<any>};dispose():void};
type Billing={methods:{total:Handler};resolvers:{}};
export declare const log:string[];
export declare const calls:{provider:string;mode:string;options:any}[];
export declare function ordersLive(context:ProviderContext):Orders;
export declare function ordersMock(context:ProviderContext):Orders;
export declare function billingLive(context:ProviderContext):Billing;
export declare function billingMock(context:ProviderContext):Billing;
export declare function blobLive(context:ProviderContext):Delivery;
export declare function blobMock(context:ProviderContext):Delivery;
export declare function streamLive(context:ProviderContext):Delivery;
export declare function streamMock(context:ProviderContext):Delivery;
export declare function relayLive(context:ProviderContext):Delivery;
export declare function relayMock(context:ProviderContext):Delivery;
