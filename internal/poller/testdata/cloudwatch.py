#!/usr/bin/env python3
"""Test peer for the log poller, built on botocore.

  cloudwatch.py put ENDPOINT REGION GROUP STREAM   < events as JSON [[ms, "message"], ...]
      creates the group and stream when missing and puts the events.
  cloudwatch.py sign REGION ACCESS SECRET TOKEN    < {"method", "url", "headers": [[k, v]...], "body"}
      prints the Authorization header that botocore's SigV4 signer makes for
      the request at its own X-Amz-Date, signing the headers the request
      names in SignedHeaders (every value of a repeated one).
"""
import json
import sys

import botocore.session
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def put(endpoint, region, group, stream):
    events = json.load(sys.stdin)
    session = botocore.session.get_session()
    client = session.create_client(
        "logs", region_name=region, endpoint_url=endpoint,
        aws_access_key_id="testing", aws_secret_access_key="testing")
    try:
        client.create_log_group(logGroupName=group)
    except client.exceptions.ResourceAlreadyExistsException:
        pass
    try:
        client.create_log_stream(logGroupName=group, logStreamName=stream)
    except client.exceptions.ResourceAlreadyExistsException:
        pass
    client.put_log_events(logGroupName=group, logStreamName=stream,
                          logEvents=[{"timestamp": t, "message": m} for t, m in events])
    print(client.describe_log_groups(logGroupNamePrefix=group)["logGroups"][0]["arn"])


def sign(region, access, secret, token):
    req = json.load(sys.stdin)
    headers = [(k.lower(), v) for k, v in req["headers"]]
    first = dict(reversed(headers))
    signed = first["authorization"].split("SignedHeaders=")[1].split(",")[0].split(";")
    request = AWSRequest(method=req["method"], url=req["url"], data=req["body"].encode())
    # Every value of a repeated name, in order: assigning adds one more.
    for name, value in headers:
        if name in signed and name not in ("x-amz-date", "x-amz-security-token"):
            request.headers[name] = value
    signer = SigV4Auth(Credentials(access, secret, token), "logs", region)
    # botocore stamps the current time; sign at the request's own time.
    request.context["timestamp"] = first["x-amz-date"]
    signer._modify_request_before_signing(request)
    canonical = signer.canonical_request(request)
    signature = signer.signature(signer.string_to_sign(request, canonical), request)
    print("AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=%s, Signature=%s" % (
        signer.scope(request), signer.signed_headers(signer.headers_to_sign(request)), signature))

if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "put":
        put(*args)
    elif cmd == "sign":
        sign(*args)
    else:
        sys.exit("unknown command " + cmd)
