"""The test ACS (tools/test_acs.py): HTTP framing, authentication, SOAP
envelopes, schema check, RPC scripts, sessions and the server."""
