export declare const VORN_SHARED_API_VERSION = "0.0.1";
