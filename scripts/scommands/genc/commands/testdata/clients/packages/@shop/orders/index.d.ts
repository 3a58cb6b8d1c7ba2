// Stand-in declaration of the live orders implementation of the views fixture project.
import type {ProviderContext} from '@vorn/shared-api';
export declare function orders(context:ProviderContext):{methods:{find:(input:Record<string,never>,options:unknown)=>Promise<string>};resolvers:{}};
