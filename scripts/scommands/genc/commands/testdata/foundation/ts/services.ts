// Stands in for the shop's own service implementations (placed as ./blocks, ./blocks.mock,
// ./files and ./files.mock beside the generated service clients).
import {standInProvider} from '@shop/foundation';
import type {MethodProvider} from './service-clients';

export interface ShopContext {
  readonly document: {readonly catalogue: {}};
}
export function blocks(context: ShopContext): MethodProvider<'blockEditor'> {
  return standInProvider('blockEditor', Object.keys(context.document.catalogue).join());
}
export function files(context: ShopContext): MethodProvider<'files'> {
  return standInProvider('files', Object.keys(context.document.catalogue).join());
}
export {blocks as blocksMock, files as filesMock};
