// Static checks of Value over the fixture catalogue: tsc fails when one of them does not hold.
import type {BlockContent} from '@vorn/shared-api';
import type {MethodServices, Value} from './service-clients';

type Equal<A,B>=(<T>()=>T extends A?1:2) extends (<T>()=>T extends B?1:2)?true:false;
function check<T extends true>():void {}

check<Equal<Value<'bool'>,boolean>>();
check<Equal<Value<'quantity'>,number>>();
check<Equal<Value<'block_content'>,BlockContent>>();
check<Equal<Value<'shop.status'>,'open'|'closed'>>();
check<Equal<Value<'shop.code'>,string>>();
check<Equal<Value<'short_text'>,string>>();
check<Equal<Value<'shop.empty'>,Record<string,never>>>();
check<Equal<Value<'shop.lines'>,Value<'shop.line'>[]>>();
check<Equal<Value<'shop.line'>['qty'],number>>();
check<Equal<Value<'shop.line'>['status'],'open'|'closed'|undefined>>();
check<Equal<Value<'shop.order'>['id'],string>>();
check<Equal<Value<'shop.order'>['note'],string|null|undefined>>();
check<Equal<Value<'shop.meta'> extends string|number|boolean|null|object ? true : false,true>>();
check<Equal<Value<'no.such.type'>,unknown>>();
// One step short of the depth bound the type is still an object; at 40 it is unknown.
check<Equal<Value<'deep.0'>['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next'] extends {next:unknown} ? true : false,true>>();
check<Equal<Value<'deep.0'>['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next']['next'],unknown>>();
// A type that holds itself ends at the bound instead of recursing for ever.
check<Equal<Value<'shop.tree'>['children'] extends unknown[]|undefined ? true : false,true>>();

// Methods take their input type, or an empty record without one.
check<Equal<Parameters<MethodServices['orders']['get']>[0],Value<'shop.query'>>>();
check<Equal<Parameters<MethodServices['orders']['list']>[0],Record<string,never>>>();
check<Equal<ReturnType<MethodServices['orders']['list']>,Promise<Value<'shop.lines'>>>>();
// MCP-only methods and services are not client methods.
check<Equal<'export' extends keyof MethodServices['orders'] ? true : false,false>>();
check<Equal<'tools' extends keyof MethodServices ? true : false,false>>();
