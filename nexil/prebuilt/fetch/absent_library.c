/* An empty library whose only use is to be missing: the test helper that
 * links it is given no path to find it by, as a machine without libcurl
 * gives nexil-fetch none to find libcurl by. */
int nexil_absent_curl_marker;
